set(PLV_TEST_DEPS Qt6::Test plv_resource_ids)
