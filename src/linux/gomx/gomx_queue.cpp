// Framework: queue.
