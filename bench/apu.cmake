quenlo_bench(apu LIBS gba runtime armv4t platform)
