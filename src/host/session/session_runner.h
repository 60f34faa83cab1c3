#pragma once
// One whole game session: configuration, images, machine, run mode and
// shutdown. Returns the process exit code (0 normal end, 1 start-up or
// shutdown failure, 2 replay-diagnostic refusal, 3 replay mismatch, 4
// replay stopped early).
namespace corvantel {

struct RunOptions;

int run_game(int argc, char** argv, const RunOptions& options);

}  // namespace corvantel
