# librpm runs transactions and reads signing keys.
target_link_libraries(install PUBLIC rpm rpmio)
# The yum installation script and the up2date configure script are texts
# the installer carries and writes to disk.
foreach(script yum_install:yumInstallScript up2date_configure:up2dateConfigureScript)
  string(REPLACE ":" ";" parts ${script})
  list(GET parts 0 file)
  list(GET parts 1 symbol)
  set(generated ${CMAKE_CURRENT_BINARY_DIR}/generated/${file}_script.cpp)
  add_custom_command(OUTPUT ${generated}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${CMAKE_CURRENT_SOURCE_DIR}/install/scripts/${file}.py
            -DOUTPUT=${generated} -DNAME=${symbol} -P ${CMAKE_CURRENT_SOURCE_DIR}/install/scripts/embed.cmake
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/install/scripts/${file}.py ${CMAKE_CURRENT_SOURCE_DIR}/install/scripts/embed.cmake
    COMMENT "Embedding ${file}.py")
  target_sources(install PRIVATE ${generated})
endforeach()
