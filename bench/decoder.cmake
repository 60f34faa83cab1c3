quenlo_bench(decoder LIBS armv4t)
