quenlo_bench(dispatch LIBS runtime gba armv4t platform)
