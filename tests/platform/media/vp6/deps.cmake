set(PLV_TEST_DEPS plv_flv)
