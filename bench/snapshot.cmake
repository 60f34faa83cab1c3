quenlo_bench(snapshot LIBS diagnostics gba runtime armv4t platform)
