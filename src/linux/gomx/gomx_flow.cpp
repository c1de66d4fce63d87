// Framework: flow.
