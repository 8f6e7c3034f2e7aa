set(PLV_TEST_DEPS plv_dshow plv_properties)
