quenlo_bench(runtime_tick LIBS runtime gba armv4t platform)
