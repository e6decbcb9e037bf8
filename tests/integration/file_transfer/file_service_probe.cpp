// A hostile caller of a desktop's file service: asks for one slice of any
// path, offset and length, and prints the status code that came back (0 and
// the byte count when served). Usage: file_service_probe HOST:PORT PATH INDEX OFFSET LENGTH
#include <grpcpp/grpcpp.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "comnunication.grpc.pb.h"

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s HOST:PORT PATH INDEX OFFSET LENGTH\n", argv[0]);
    return 2;
  }
  std::string slice = std::string("{\"Index\":") + argv[3] + ",\"Offset\":" + argv[4] +
                      ",\"Length\":" + argv[5] + ",\"Hash\":\"" + std::string(64, '0') + "\"}";
  auto stub = fs_grpc::FileService::NewStub(grpc::CreateChannel(argv[1], grpc::InsecureChannelCredentials()));
  fs_grpc::SliceDescriptor request;
  request.set_data(slice);
  request.set_filename(argv[2]);
  fs_grpc::SliceData answer;
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
  grpc::Status status = stub->OnDownload(&context, request, &answer);
  std::printf("%d %zu %s\n", static_cast<int>(status.error_code()), answer.data().size(),
              status.error_message().c_str());
  return 0;
}
