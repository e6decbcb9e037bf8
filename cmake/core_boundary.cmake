# Fails when a core library includes an OS, socket, thread or gRPC header.
# Core folders: every src/<name> except platform and rpc.
set(forbidden
  "<thread>" "<mutex>" "<shared_mutex>" "<condition_variable>" "<future>" "<semaphore>"
  "<filesystem>" "<fstream>" "<csignal>" "<signal.h>" "<pthread.h>" "<unistd.h>"
  "<fcntl.h>" "<poll.h>" "<dirent.h>" "<netdb.h>" "<ifaddrs.h>" "<sys/" "<netinet/" "<arpa/"
  "<net/" "<linux/" "<grpc" "<grpcpp" "<httplib.h>" "<sqlite3.h>" "<gtk/" "<webkit2/"
  "rpc/" "platform/")
file(GLOB dirs LIST_DIRECTORIES true ${SRC}/*)
set(failures "")
foreach(dir ${dirs})
  get_filename_component(name ${dir} NAME)
  if(NOT IS_DIRECTORY ${dir} OR name STREQUAL "platform" OR name STREQUAL "rpc")
    continue()
  endif()
  file(GLOB_RECURSE files ${dir}/*.hpp ${dir}/*.cpp ${dir}/*.h ${dir}/*.cc)
  foreach(f ${files})
    file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include")
    foreach(line ${lines})
      foreach(bad ${forbidden})
        string(FIND "${line}" "${bad}" pos)
        if(NOT pos EQUAL -1)
          # "rpc/" and "platform/" only count as quoted project includes.
          if(bad STREQUAL "rpc/" OR bad STREQUAL "platform/")
            string(FIND "${line}" "\"${bad}" qpos)
            if(qpos EQUAL -1)
              continue()
            endif()
          endif()
          list(APPEND failures "${f}: ${line}")
        endif()
      endforeach()
    endforeach()
  endforeach()
endforeach()
if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "core libraries include OS, thread or RPC headers:\n  ${text}")
endif()
message(STATUS "core boundary holds")
