quenlo_bench(digest LIBS gba platform)
