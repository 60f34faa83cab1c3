quenlo_bench(interp LIBS armv4t)
