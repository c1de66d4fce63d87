// Framework: buffers.
