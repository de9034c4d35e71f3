# The master transmission: shares the air time between the transmission threads.
add_library(vkt_master STATIC
  ${CMAKE_CURRENT_LIST_DIR}/mastertrans.cpp
)
target_link_libraries(vkt_master PUBLIC vkt_link vkt_fleet vkt_core vkt_common)
