find_package(GTest REQUIRED)
include(GoogleTest)

# One line per test binary:
#   vq6_add_test(NAME neural_tests SOURCES a.cpp b.cpp LIBS neural::engine [ALLOCATION_COUNTER]
#                [RESOURCE_LOCK name])
# ALLOCATION_COUNTER links the counting allocator that replaces malloc/new in
# the test binary (not available under AddressSanitizer, which owns malloc).
function(vq6_add_test)
  cmake_parse_arguments(T "ALLOCATION_COUNTER" "NAME;RESOURCE_LOCK" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main vq6::test_support)
  if(T_ALLOCATION_COUNTER)
    target_link_libraries(${T_NAME} PRIVATE vq6::allocation_counter)
  endif()
  vq6_warnings(${T_NAME})
  set_property(GLOBAL APPEND PROPERTY VQ6_TEST_TARGETS ${T_NAME})
  if("concurrency" IN_LIST T_LABELS)
    set_property(GLOBAL APPEND PROPERTY VQ6_CONCURRENCY_TEST_TARGETS ${T_NAME})
  endif()
  # Properties as name/value pairs; an empty value would shift every pair
  # after it (a test without labels once got "ENVIRONMENT" as its label).
  set(properties ENVIRONMENT "VQ6_TEST_ARTIFACTS=${CMAKE_BINARY_DIR}/test-artifacts")
  if(T_LABELS)
    list(APPEND properties LABELS ${T_LABELS})
  endif()
  if(T_RESOURCE_LOCK)
    list(APPEND properties RESOURCE_LOCK ${T_RESOURCE_LOCK})
  endif()
  gtest_discover_tests(${T_NAME}
    DISCOVERY_TIMEOUT 120
    PROPERTIES ${properties})
endfunction()
