set(PLV_TEST_DEPS plv_resource_ids)
