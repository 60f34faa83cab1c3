#pragma once
// The run that tells the generator which code the game executes in RAM:
// the image interpreted on the console model from power-on for a number of
// frames, every instruction in EWRAM or IWRAM noted with the bytes it ran.
#include <cstdint>
#include <string>
#include <vector>

#include "ram_views.h"

// False with *why when the run faulted (what it noted is then not used);
// an empty record is a run that executed nothing in RAM.
bool record_ram_code(const std::vector<std::uint8_t>& bios, const std::vector<std::uint8_t>& rom, unsigned frames,
                     RamCodeObservations* out, std::string* why);
