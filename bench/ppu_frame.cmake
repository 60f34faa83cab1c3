quenlo_bench(ppu_frame LIBS gba runtime armv4t platform)
