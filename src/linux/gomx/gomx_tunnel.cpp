// Framework: tunnel.
