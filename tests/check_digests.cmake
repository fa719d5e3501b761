# Converts the two deterministic inputs of make_test_signal into the image and
# the deep output (.npy) and compares the SHA-256 of each input, image and
# deep output with the published values, which the README must show as well. A build that gives another image digest does not compute
# the defined transform. The tones of the first input come from the C
# library's sine: where that library makes other samples, their image cannot
# be compared and the case says so; the noise input is made with integers
# alone and must match everywhere.
#
#   cmake -DMDCTGRAM=... -DMAKE_TEST_SIGNAL=... [-DEMULATOR=...] -DWORK_DIR=...
#         -DREADME=... -P check_digests.cmake

file(READ "${README}" readme)
file(MAKE_DIRECTORY "${WORK_DIR}")
set(failures 0)

function(expect_digest what file expected)
  file(SHA256 "${file}" actual)
  if(NOT actual STREQUAL expected)
    message(SEND_ERROR "${what}: SHA-256 ${actual}, published ${expected}")
  endif()
  string(FIND "${readme}" "${expected}" at)
  if(at EQUAL -1)
    message(SEND_ERROR "${what}: the README does not publish ${expected}")
  endif()
endfunction()

# name, make_test_signal's option, whether the input may differ here, input
# digest, image digest, deep output digest
function(check_case name option input_from_libm input_digest image_digest deep_digest)
  set(samples "${WORK_DIR}/${name}.raw")
  set(image "${WORK_DIR}/${name}.tga")
  set(deep "${WORK_DIR}/${name}.npy")
  file(REMOVE "${image}" "${deep}")
  execute_process(COMMAND ${EMULATOR} "${MAKE_TEST_SIGNAL}" ${option} OUTPUT_FILE "${samples}"
                  RESULT_VARIABLE signal_status)
  execute_process(COMMAND ${EMULATOR} "${MDCTGRAM}" - "${image}" INPUT_FILE "${samples}"
                  RESULT_VARIABLE convert_status ERROR_QUIET)
  execute_process(COMMAND ${EMULATOR} "${MDCTGRAM}" - "${deep}" INPUT_FILE "${samples}"
                  RESULT_VARIABLE deep_status ERROR_QUIET)
  if(NOT signal_status EQUAL 0 OR NOT convert_status EQUAL 0 OR NOT deep_status EQUAL 0)
    message(SEND_ERROR "${name}: make_test_signal exited ${signal_status}, mdctgram "
                       "${convert_status} (image) and ${deep_status} (deep output)")
    return()
  endif()
  file(SHA256 "${samples}" actual_input)
  if(input_from_libm AND NOT actual_input STREQUAL input_digest)
    message(STATUS "${name}: this C library's sine makes other samples; their image is not compared")
    return()
  endif()
  expect_digest("${name} input" "${samples}" "${input_digest}")
  expect_digest("${name} image" "${image}" "${image_digest}")
  expect_digest("${name} deep output" "${deep}" "${deep_digest}")
endfunction()

check_case(example "" TRUE
  5520942c5869df7c3f1c7acaaec7a08a377558ad714ed95633c43c82c8efb669
  170bc248242687cb0eff10fb9d73dd02f5aceca19c59189d1127e8b4babd46bb
  c83147c750a85cd464e589622f5644be3186cdadc2a52f04f583a3cb14fd7842)
check_case(noise --noise FALSE
  d6783dcab856ec61d2ee4d63891f59c5406054eec62b71aa38c33c0069ea17fa
  04210894e06b682c1da2255256281470f7664b0ddf1a20d4872ae9501286d377
  ee13a6c751a9f9a61f6169c94fbf281bd1eb2d79d04f2084909b6c5f48878da0)
