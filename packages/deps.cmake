# librpm reads package headers and the RPM configuration.
target_link_libraries(packages PUBLIC rpm rpmio)
