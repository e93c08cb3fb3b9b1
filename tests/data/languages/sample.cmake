function(add_shop_target name)
  add_executable(${name} ${ARGN})
  target_compile_features(${name} PRIVATE cxx_std_20)
endfunction()

macro(shop_option var)
  option(${var} "Shop option" OFF)
endmacro()

if(SHOP_TESTS)
  enable_testing()
endif()

foreach(tool IN ITEMS lint format)
  message(STATUS "tool ${tool}")
endforeach()
