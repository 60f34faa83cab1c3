quenlo_bench(bus LIBS gba runtime armv4t platform)
