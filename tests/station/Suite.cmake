# One more test: the screenshot test on a real X server (Xvfb), where fonts and window
# placement are those of a desktop. In the normal offscreen run that test skips itself.
find_program(MIRUN_XVFB_RUN xvfb-run)
if(MIRUN_XVFB_RUN)
    add_test(NAME station_screenshot
        COMMAND ${MIRUN_XVFB_RUN} -a -s "-screen 0 1366x768x24"
            $<TARGET_FILE:${name}> --gtest_filter=StationScreenshot.*)
    set_tests_properties(station_screenshot PROPERTIES
        ENVIRONMENT "QT_QPA_PLATFORM=xcb;LANG=th_TH.UTF-8;MIRUN_TEST_BINARY_DIR=${PROJECT_BINARY_DIR}"
        TIMEOUT 120)
endif()

# The person road's webcam step runs the capture dialog through the capture tests' event-loop
# agent.
target_sources(${name} PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR}/capture/face/FaceCaptureTestSupport.cpp)


# The number formats as a Thai station shows them: the suites named *ThaiLocale run once more
# under the th_TH locale (in the normal run they skip themselves).
add_test(NAME station_thai_locale
    COMMAND $<TARGET_FILE:${name}> --gtest_filter=*ThaiLocale.*)
set_tests_properties(station_thai_locale PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LC_ALL=th_TH.UTF-8"
    TIMEOUT 120)
