# librpm runs transactions and reads signing keys; the error report for the
# maker collects what failed package steps printed.
target_link_libraries(install PUBLIC rpm rpmio)
if(TARGET reports)
  target_link_libraries(install PUBLIC reports)
endif()
