// Framework: command.
