set(PLV_BENCH_DEPS plv_resource_ids)
