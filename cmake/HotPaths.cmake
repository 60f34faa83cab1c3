# Optimisation settings for the per-instruction and per-pixel paths.
# Each block belongs to one library; keep the others untouched.

# --- armv4t (interpreter) ---
# --- end armv4t ---

# --- gba ppu (video) ---
# --- end gba ppu ---

# --- runtime (scheduler, yield, bridge) ---
# --- end runtime ---
