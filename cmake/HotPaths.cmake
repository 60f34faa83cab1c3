# Optimisation settings for the per-instruction and per-pixel paths.
# Each block belongs to one library; keep the others untouched.

# --- armv4t (interpreter) ---
# --- end armv4t ---

# --- gba ppu (video) ---
# The plain compositor's row body: -O3 lets the compiler unswitch its
# per-row loops (blend on or off, brightness on or off) and unroll the
# eight-lane steps. No -march: the AVX2 build inside is chosen at run time.
set_source_files_properties(${CMAKE_SOURCE_DIR}/src/gba/ppu/compositor.cpp PROPERTIES COMPILE_OPTIONS "-O3")
# --- end gba ppu ---

# --- runtime (scheduler, yield, bridge) ---
# --- end runtime ---
