# The catalog reader hands every catalog root to the self-upgrade check.
if(TARGET updates)
  target_link_libraries(catalog PUBLIC updates)
endif()
