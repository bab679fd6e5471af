# With -DCONSUMER_EXPECT=STATIC_LIBRARY or SHARED_LIBRARY, the consumer
# requires that kind of library behind veldan::vdlib: a test of the shared
# library must not pass against a static one found somewhere else.
if(CONSUMER_EXPECT)
  get_target_property(consumer_kind veldan::vdlib TYPE)
  if(NOT consumer_kind STREQUAL CONSUMER_EXPECT)
    message(FATAL_ERROR "veldan::vdlib is a ${consumer_kind}, expected a ${CONSUMER_EXPECT} "
                        "(found in ${veldan_DIR})")
  endif()
endif()
