#include <benchmark/benchmark.h>

#include <string>

#include "gotemplate/library.hpp"
#include "gotemplate/render.hpp"

namespace quillbox::gotemplate {
namespace {

// A project of ordinary size: twenty secrets.
RenderData sample_data() {
  RenderData data;
  data.Name = "payments-api";
  for (int i = 0; i < 20; ++i) {
    std::string key = "SECRET_" + std::to_string(i);
    data.Refs.emplace(key, "vault:services/payments/" + key);
    data.Values.emplace(key, SecretString(std::string_view("value-<" + std::to_string(i) + ">-x")));
  }
  return data;
}

// Parse and execute on the calling thread, without the engine thread.
void BM_ParseAndExecuteK8sSecret(benchmark::State& state) {
  RenderData data = sample_data();
  std::string_view text = *builtin_template_text("k8s-secret");
  for (auto _ : state) {
    auto out = parse_and_execute_template("k8s-secret", text, data);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_ParseAndExecuteK8sSecret);

void BM_ParseAndExecuteTerraform(benchmark::State& state) {
  RenderData data = sample_data();
  std::string_view text = *builtin_template_text("terraform");
  for (auto _ : state) {
    auto out = parse_and_execute_template("terraform", text, data);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_ParseAndExecuteTerraform);

// The whole entry as callers use it, engine thread included.
void BM_RenderEnvOnEngineThread(benchmark::State& state) {
  RenderData data = sample_data();
  std::string_view text = *builtin_template_text("env");
  for (auto _ : state) {
    auto out = render_go_template("env", text, data);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_RenderEnvOnEngineThread);

void BM_Printf(benchmark::State& state) {
  RenderData data = sample_data();
  const std::string text =
      "{{range $k, $v := .Values}}{{printf \"%-12s %8.3f %q %x\\n\" $k 3.14159 $v $k}}{{end}}";
  for (auto _ : state) {
    auto out = parse_and_execute_template("printf", text, data);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_Printf);

}  // namespace
}  // namespace quillbox::gotemplate
