quenlo_bench(mp2k_shadow LIBS gba runtime armv4t platform)
