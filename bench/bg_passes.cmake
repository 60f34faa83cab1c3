quenlo_bench(bg_passes LIBS gba runtime armv4t platform)
