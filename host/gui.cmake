# The program's pictures, painted by code: the windows show them, and the package's
# build paints its menu icons with them (Qt's painting alone, no widgets).
add_library(doorlock_pictures STATIC ${CMAKE_CURRENT_LIST_DIR}/images/PicturesUnit.cpp)
target_include_directories(doorlock_pictures PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(doorlock_pictures PUBLIC Qt6::Gui)
target_link_libraries(doorlock_gui PUBLIC doorlock_pictures)

target_sources(doorlock_gui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/GuiSupportUnit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CheckPasswordFormUnit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CheckPasswordFormUnit.ui
  ${CMAKE_CURRENT_LIST_DIR}/ChangePasswordFormUnit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ChangePasswordFormUnit.ui
  ${CMAKE_CURRENT_LIST_DIR}/AboutFormUnit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AboutFormUnit.ui
  ${CMAKE_CURRENT_LIST_DIR}/MainFormUnit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MainFormUnit.ui
)
