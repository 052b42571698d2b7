# The maker's error-report sender is a program of its own whose image the
# installer carries and writes to disk; it needs no sanitizer runtime.
# Of common it takes only the whole-write helper, which needs system headers
# alone.
add_executable(send_error_report ${CMAKE_CURRENT_SOURCE_DIR}/reports/sender/main.cpp
               ${CMAKE_CURRENT_SOURCE_DIR}/common/FdWrite.cpp)
target_include_directories(send_error_report PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
set_target_properties(send_error_report PROPERTIES
  COMPILE_OPTIONS "-O2;-Wall;-Wextra" LINK_OPTIONS "-s")
set(tarvo_sender_image ${CMAKE_CURRENT_BINARY_DIR}/generated/SenderImage.cpp)
add_custom_command(OUTPUT ${tarvo_sender_image}
  COMMAND ${CMAKE_COMMAND} -DINPUT=$<TARGET_FILE:send_error_report> -DOUTPUT=${tarvo_sender_image}
          -P ${CMAKE_CURRENT_SOURCE_DIR}/reports/sender/embed.cmake
  DEPENDS send_error_report ${CMAKE_CURRENT_SOURCE_DIR}/reports/sender/embed.cmake
  COMMENT "Embedding the error-report sender")
target_sources(reports PRIVATE ${tarvo_sender_image})
