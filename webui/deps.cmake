# The web interface's files are compiled in; Prototype is Debian's
# libjs-prototype, served unchanged.
find_file(TARVO_PROTOTYPE_JS prototype.js PATHS /usr/share/javascript/prototype NO_DEFAULT_PATH REQUIRED)
file(GLOB_RECURSE TARVO_WEBUI_FILES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/webui/files/*)
set(TARVO_WEBUI_EMBEDDED ${CMAKE_CURRENT_BINARY_DIR}/webui_embedded_files.cpp)
add_custom_command(OUTPUT ${TARVO_WEBUI_EMBEDDED}
  COMMAND ${CMAKE_COMMAND} -DOUT=${TARVO_WEBUI_EMBEDDED} -DROOT=${CMAKE_CURRENT_SOURCE_DIR}/webui/files
          -DPROTOTYPE=${TARVO_PROTOTYPE_JS} -P ${CMAKE_CURRENT_SOURCE_DIR}/webui/EmbedFiles.cmake
  DEPENDS ${TARVO_WEBUI_FILES} ${TARVO_PROTOTYPE_JS} ${CMAKE_CURRENT_SOURCE_DIR}/webui/EmbedFiles.cmake
  COMMENT "Embedding the web interface's files")
target_sources(webui PRIVATE ${TARVO_WEBUI_EMBEDDED})
# The web server's TLS.
target_link_libraries(webui PUBLIC OpenSSL::SSL OpenSSL::Crypto)

# The web login checks passwords through PAM.
find_library(TARVO_PAM_LIBRARY pam REQUIRED)
target_link_libraries(webui PUBLIC ${TARVO_PAM_LIBRARY})
