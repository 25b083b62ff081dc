# The reader of the card records in Client.mdb, for operators.
add_executable(doorlock-records
  ${CMAKE_CURRENT_SOURCE_DIR}/records/RecordsMain.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/records/RecordsOptions.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/records/RecordsReader.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/records/RecordsOutput.cpp
)
target_link_libraries(doorlock-records PRIVATE doorlock_platform SQLite::SQLite3)
