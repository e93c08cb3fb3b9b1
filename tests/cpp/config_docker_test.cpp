/*
 * Checks how Dockerfiles, compose files and env files are recognised, which paths are read out of
 * the first two, and how these become links. A Dockerfile links the files it copies, and env files
 * once it declares variables; a compose file links nearby Dockerfiles by location alone and other
 * files through its build, volume and context entries. The kinds of link have their own weights,
 * and the way back is 0.4 of the way there. The discover test repeats the references from changed
 * paths and a content cache.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "edges/config_edges/docker.hpp"
#include "sanitize/secret_paths.hpp"
#include "semantic_test_support.hpp"

namespace tavolin::edges::config_edges::docker {
namespace {

using edges::testing::code;
using edges::testing::entries;
using edges::testing::MapCache;
using edges::testing::paths_of;
using edges::testing::weight_of;
using types::Fragment;

const Root kRoot = std::string_view("/r");

EdgeMap build(const std::vector<Fragment>& fragments) { return DockerEdgeBuilder().build(fragments, kRoot); }

TEST(DockerFiles, Recognition) {
  for (const char* path : {"/r/Dockerfile", "/r/dockerfile", "/r/Dockerfile.prod", "/r/api.Dockerfile"})
    EXPECT_TRUE(is_dockerfile(path)) << path;
  // A suffix has to follow a dot: Dockerfile.prod is accepted and Dockerfile-prod is not.
  for (const char* path : {"/r/Dockerfile-prod", "/r/dockerfiles", "/r/x.dockerfil"}) EXPECT_FALSE(is_dockerfile(path)) << path;
  for (const char* path : {"/r/docker-compose.yml", "/r/deploy/compose.YAML", "/r/docker-compose.yaml"})
    EXPECT_TRUE(is_compose_file(path)) << path;
  EXPECT_FALSE(is_compose_file("/r/docker-compose.override.yml"));
  // Names that begin with .env count, which takes in .envrc, and so does the extension .env in any
  // case.
  for (const char* path : {"/r/.env", "/r/.env.local", "/r/.envrc", "/r/prod.env", "/r/a/local.ENV"})
    EXPECT_TRUE(is_env_file(path)) << path;
  for (const char* path : {"/r/env.txt", "/r/.en"}) EXPECT_FALSE(is_env_file(path)) << path;
}

// Env files are read and linked like any file; what they hold leaves only through content redaction.
TEST(DockerFiles, EnvFilesAreNotSecretPaths) {
  for (const char* path : {"/r/.env", "/r/.env.production", "/r/prod.env", "/r/k8s/secret.yaml"})
    EXPECT_FALSE(sanitize::is_secret_path(path)) << path;
}

TEST(DockerReferences, CopySourcesAndComposePaths) {
  // The flags are skipped and the last argument is the destination, which leaves "./dist/" and
  // "./site". A leading "./" is removed while a trailing slash stays.
  EXPECT_EQ(dockerfile_sources("COPY --from=build --chown=app:app ./dist/ ./site /srv/"), (References{"dist/", "site"}));
  EXPECT_EQ(dockerfile_sources("COPY $SRC /app"), References{});
  // The instruction word may be in lower case. "COPY onlyone" has a destination at most, so it
  // gives no source.
  EXPECT_EQ(dockerfile_sources("copy app.py /srv/\nADD . /app\nCOPY onlyone\n"), (References{"app.py", "."}));
  EXPECT_EQ(dockerfile_sources("COPY '././config/app.ini' /etc/"), (References{"config/app.ini"}));
  EXPECT_EQ(dockerfile_sources("COPY [\"a.txt\", \"/b/\"]"), (References{"[\"a.txt\","}));
  EXPECT_EQ(dockerfile_sources("  COPY a.txt /b/"), References{});
  // A volume gives the part before the colon when that is a path; "dbdata" is a named volume and
  // no file, so it is left out.
  EXPECT_EQ(compose_paths("services:\n  api:\n    build: ./api\n    volumes:\n      - ./data:/var/lib/data\n"
                          "      - dbdata:/var/lib/db\n"),
            (References{"api", "data"}));
  EXPECT_EQ(compose_paths("  web:\n    build:\n      context: ./web\n"), (References{"context: ./web"}));
}

TEST(DockerBuild, ADockerfileLinksItsSourcesAndTheEnvFilesWhenItDeclaresVariables) {
  Fragment dockerfile = code("/r/Dockerfile", 1, 3, "FROM python\nCOPY app.py /srv/\nenv TZ=UTC");
  Fragment app = code("/r/app.py", 1, 4, "print(1)");
  Fragment env_a = code("/r/.env", 1, 1, "A=1");
  Fragment env_b = code("/r/.env.production", 1, 1, "B=1");
  Fragment env_c = code("/r/conf/local.env", 1, 1, "C=1");
  // The lower-case "env" line is what brings in the env files. They are linked wherever they lie,
  // conf/local.env included, and do not have to be named in the Dockerfile.
  EdgeMap map = build({dockerfile, app, env_a, env_b, env_c});
  EXPECT_EQ(weight_of(map, dockerfile.id, app.id), 0.65);
  EXPECT_EQ(weight_of(map, app.id, dockerfile.id), 0.65 * 0.4);
  for (const Fragment* e : {&env_a, &env_b, &env_c}) {
    EXPECT_EQ(weight_of(map, dockerfile.id, e->id), 0.55) << e->id.path_view();
    EXPECT_EQ(weight_of(map, e->id, dockerfile.id), 0.55 * 0.4);
  }
  // Neither line declares a variable here: the first ENV is indented, and ARGS is a longer word
  // than ARG. With nothing copied either, the map stays empty.
  Fragment quiet = code("/r/Dockerfile", 1, 3, "FROM python\n  ENV X=1\nARGS");
  EXPECT_TRUE(build({quiet, env_a}).empty());
}

TEST(DockerBuild, AComposeFileLinksTheDockerfilesBesideAndOneBelowIt) {
  Fragment compose = code("/r/deploy/compose.yaml", 1, 2, "services:\n  web:\n");
  Fragment beside = code("/r/deploy/Dockerfile", 1, 1, "FROM x");
  Fragment below = code("/r/deploy/web/Dockerfile", 1, 1, "FROM x");
  Fragment deeper = code("/r/deploy/web/inner/Dockerfile", 1, 1, "FROM x");
  Fragment top = code("/r/Dockerfile", 1, 1, "FROM x");
  // The compose text names no build path, so these links come from location only. From /r/deploy,
  // web/Dockerfile is one directory down and linked; web/inner is two down and /r/Dockerfile is
  // above, so both are left out.
  EdgeMap map = build({compose, beside, below, deeper, top});
  EXPECT_EQ(weight_of(map, compose.id, beside.id), 0.5);
  EXPECT_EQ(weight_of(map, compose.id, below.id), 0.5);
  EXPECT_EQ(weight_of(map, below.id, compose.id), 0.5 * 0.4);
  EXPECT_FALSE(weight_of(map, compose.id, deeper.id));
  EXPECT_FALSE(weight_of(map, compose.id, top.id));
}

TEST(DockerBuild, BuildVolumeAndContextEntriesLinkTheirPaths) {
  Fragment compose = code("/r/deploy/compose.yaml", 1, 6,
                          "services:\n  web:\n    build: ./logs\n    volumes:\n      - ./logs:/var/log\n"
                          "    build:\n      context: ./web/\n");
  Fragment logs = code("/r/deploy/logs", 1, 1, "x");
  Fragment web_file = code("/r/deploy/web/main.py", 1, 1, "x");
  // Paths are taken from the directory of the compose file, so "./logs" means deploy/logs. An
  // entry that names the path itself weighs 0.5, while a file that only lies under a build context
  // weighs 0.35.
  EdgeMap map = build({compose, logs, web_file});
  EXPECT_EQ(weight_of(map, compose.id, logs.id), 0.5);
  EXPECT_EQ(weight_of(map, compose.id, web_file.id), 0.35);  // deploy/web through the context
  EXPECT_EQ(weight_of(map, web_file.id, compose.id), 0.35 * 0.4);

  Fragment here = code("/r/deploy/compose.yaml", 1, 2, "  app:\n    context: .\n");
  EXPECT_EQ(weight_of(build({here, web_file}), here.id, web_file.id), 0.35);  // "deploy" covers deploy/web/main.py
  Fragment top = code("/r/compose.yaml", 1, 2, "  app:\n    context: .\n  b:\n    context: ${APP_DIR}\n");
  // For a compose file at the root, "." leaves no directory name to match against, and a context
  // given by a variable is not resolved. Neither links the whole tree.
  EXPECT_TRUE(build({top, web_file}).empty());
}

TEST(DockerDiscover, NamesWhatChangedDockerAndComposeFilesReference) {
  MapCache cache{{"/r/Dockerfile", "COPY requirements.txt /app/\n"}, {"/r/compose.yml", "    build: ./api\n"}};
  std::vector<std::string> candidates = {"/r/requirements.txt", "/r/api/main.go", "/r/other.txt"};
  // A COPY source matches its file, and the directory "./api" matches a file below it. The results
  // keep the two changed files' references in one list without the unrelated other.txt.
  EXPECT_EQ(paths_of(DockerEdgeBuilder().discover(entries({"/r/Dockerfile", "/r/compose.yml"}), entries(candidates),
                                                  kRoot, cache)),
            (std::vector<std::string>{"/r/requirements.txt", "/r/api/main.go"}));
  EXPECT_TRUE(DockerEdgeBuilder().discover(entries({"/r/app.py"}), entries(candidates), kRoot, cache).empty());
  // Two lookups in all: one for each changed file of a known kind, and none for app.py.
  EXPECT_EQ(cache.lookups, 2u);
}

}  // namespace
}  // namespace tavolin::edges::config_edges::docker
