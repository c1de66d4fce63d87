// Framework: core.
