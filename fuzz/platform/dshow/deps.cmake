set(PLV_FUZZ_DEPS plv_dshow)
