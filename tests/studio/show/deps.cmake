set(PLV_TEST_DEPS plv_control)
