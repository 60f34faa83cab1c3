#pragma once

// The program's own entry: usage text, run options, launcher hand-over and
// the game session. Returns the process exit code.
int program_main(int argc, char** argv);
