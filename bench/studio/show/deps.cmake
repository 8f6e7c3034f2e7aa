# libxml2 is the peer of the XML form's reader.
set(PLV_BENCH_DEPS LibXml2::LibXml2)
