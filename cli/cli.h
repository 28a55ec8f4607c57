#pragma once

// Parses the command line, runs the one command it selects and returns the
// exit status.
int cli_run(int argc, char **argv);
