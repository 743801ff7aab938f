// The command engine.
