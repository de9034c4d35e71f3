# The checks of a downloaded report, free of everything else so the fuzzer can take them alone.
add_library(vkt_report_checks STATIC ${CMAKE_CURRENT_LIST_DIR}/report_checks.cpp)
target_include_directories(vkt_report_checks PUBLIC ${PROJECT_SOURCE_DIR})

# The transmission thread: group service, programming and downloads over the link.
add_library(vkt_transmission STATIC
  ${CMAKE_CURRENT_LIST_DIR}/tran.cpp
  ${CMAKE_CURRENT_LIST_DIR}/group_service.cpp
  ${CMAKE_CURRENT_LIST_DIR}/programming.cpp
  ${CMAKE_CURRENT_LIST_DIR}/downloads.cpp
  ${CMAKE_CURRENT_LIST_DIR}/write_gates.cpp
)
target_link_libraries(vkt_transmission PUBLIC vkt_report_checks vkt_link vkt_depot vkt_fleet vkt_core vkt_common)
