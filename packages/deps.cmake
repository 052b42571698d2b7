# librpm reads package headers and the RPM configuration.
target_link_libraries(packages PUBLIC rpm rpmio)
# Repository lists are gzip-compressed; package checksums are sha256, sha1 or md5.
find_package(ZLIB REQUIRED)
target_link_libraries(packages PUBLIC ZLIB::ZLIB OpenSSL::Crypto)
