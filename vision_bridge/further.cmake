# The bridge's further image requests (src/further): text layout through Tesseract, saliency,
# cat faces and registration through OpenCV. OpenCV is linked into the bridge alone.
pkg_check_modules(OPENCV REQUIRED IMPORTED_TARGET opencv4)
pkg_check_modules(LIBUUID REQUIRED IMPORTED_TARGET uuid)
pkg_get_variable(OPENCV_PREFIX opencv4 prefix)
find_file(QUORIN_CAT_FACE_CASCADE haarcascade_frontalcatface.xml
  PATHS ${OPENCV_PREFIX}/share/opencv4/haarcascades /usr/share/opencv4/haarcascades
  NO_DEFAULT_PATH REQUIRED)

target_sources(vision_bridge PRIVATE
  src/further/animals.cpp
  src/further/cv_image.cpp
  src/further/image_registration.cpp
  src/further/opencv_threads.cpp
  src/further/registration_requests.cpp
  src/further/salient_regions.cpp
  src/further/saliency_requests.cpp
  src/further/text_detection.cpp
  src/further/text_layout.cpp
  src/further/text_observations.cpp
  src/further/text_requests.cpp
  src/further/trajectories.cpp
  src/further/unavailable_requests.cpp
)
set_source_files_properties(src/further/animals.cpp PROPERTIES
  COMPILE_DEFINITIONS "VN_CAT_FACE_CASCADE=\"${QUORIN_CAT_FACE_CASCADE}\"")
target_link_libraries(vision_bridge PRIVATE PkgConfig::OPENCV PkgConfig::LIBUUID fmt::fmt)

quorin_add_test(NAME vision_bridge_further_test
  SOURCES
    further_test/fixtures.cpp
    further_test/text_requests_test.cpp
    further_test/image_requests_test.cpp
    further_test/registration_test.cpp
  LIBS vision_bridge quorin_test_support PkgConfig::LEPTONICA PkgConfig::PANGOCAIRO)
