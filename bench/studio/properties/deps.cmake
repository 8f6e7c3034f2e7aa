# libxml2 is the peer of the XML form's reader, SQLite of the node database.
find_package(SQLite3 REQUIRED)
set(PLV_BENCH_DEPS LibXml2::LibXml2 SQLite::SQLite3)
