set(PLV_BENCH_DEPS plv_dshow)
