quenlo_bench(pacer LIBS host)
