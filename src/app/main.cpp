#include "cli/process_entry.hpp"

int main(int argc, char** argv) {
  quillbox::cli::prepare_process();
  return quillbox::cli::spawn_main_thread(argc, argv);
}
