#include "utility/needs.hpp"

namespace tavolin::utility::needs {
namespace {

// The source text of the list, in byte order, 79 CRLF-ended lines.
constexpr std::string_view kCommonWordsText =
    "__enter__ __eq__ __exit__ __hash__ __init__ __iter__ __len__ __main__ __name__\r\n"
    "__next__ __repr__ __str__ abort abstract accept account acquire action adapter\r\n"
    "add addeventlistener address admin after afterall aftereach alert alerts alias\r\n"
    "alpine alter and annotations api apiversion app append appendchild apply arg\r\n"
    "args arn array arraylist artifact artifacts as assert async auth authorization\r\n"
    "avg await aws azure balance bar base bash basic baz bearer before beforeall\r\n"
    "beforeeach begin between bind body bool boolean border branch branches break\r\n"
    "buffer build builder button byte cache call callable callback case catch\r\n"
    "category cert certificate channel char check checked checkout cherry child\r\n"
    "children cidr cidr_blocks class classname clear client clojure clone cloneable\r\n"
    "close cls cluster clusterrole code collection collections color column command\r\n"
    "comment comments commit common comparable comparator component computed concat\r\n"
    "config configmap connect connection console const constraint constructor\r\n"
    "consumer container containers contains content context continue controller\r\n"
    "convert cookie cookies copy core count cplusplus create createcontext\r\n"
    "createelement createref cron cronjob csharp csv ctx daemonset darwin data date\r\n"
    "datetime debian debug declare decode decrypt def default defaults defer define\r\n"
    "definecomponent defineemits defineexpose definemodel defineprops defineslots\r\n"
    "del delete deploy deployment describe description dest destroy development\r\n"
    "dict digest dir disable disabled disconnect dispatch display dispose distinct\r\n"
    "div dns do document done double download downstream drop dst duration each\r\n"
    "echo edge edges effect egress element elements elif elixir else email emit\r\n"
    "enable encode encrypt end endif endpoint entry entrypoint enum env equals\r\n"
    "erlang err error errors esac eval event events every except exec execute\r\n"
    "exists exit expect export exports expose extend extends extern factory false\r\n"
    "fetch fi field file filter final finalize finally find fixme fixture flag\r\n"
    "flags flex float float32 float64 flush foo for foreign form format forwardref\r\n"
    "fprintf from func function future gateway gcp get getelementbyid given global\r\n"
    "golang goto grant grid group hack handle handler hash hashcode hashmap hashset\r\n"
    "haskell having head header headers heads healthcheck heap height helper\r\n"
    "helpers hidden hide history host href html http https id idx if ifdef ifndef\r\n"
    "image img impl implement implements import in include includes index info\r\n"
    "ingress inherit init inline inner innerhtml input insert install instance\r\n"
    "instanceof int int16 int32 int64 int8 interface internal interval into invoke\r\n"
    "is isize it item items iterable iterator java javascript job jobs join json\r\n"
    "jsonencode key keys kind kotlin kwargs label labels lambda leaf left len\r\n"
    "length let level like limit limits link linkedlist linux list listen listener\r\n"
    "load local localhost locals location lock log logger login logout long main\r\n"
    "make manager map margin master match math max memo merge message messages meta\r\n"
    "metadata method middleware min mixin mock mode model models module mount msg\r\n"
    "mutable name names namespace navigator needs new nexttick ngafterviewinit\r\n"
    "ngonchanges ngondestroy ngoninit nil node nodes none nonlocal not note\r\n"
    "notification notifications notify null num number obj object offset\r\n"
    "onbeforemount onchange onclick onmounted onsubmit onunmounted onupdated open\r\n"
    "option optional options or order organization origin outer output override\r\n"
    "package padding page pages pair param params parent parse pass password path\r\n"
    "pattern perl permission phone pipe pipeline placeholder plugin policy poll\r\n"
    "pool pop port ports predicate prefix primary print printf println private proc\r\n"
    "process producer production profile profiler project promise props protected\r\n"
    "protocol prototype provider proxy public publish pull push put python query\r\n"
    "queryselector queue qux raise reactive read readonly rebase receive record\r\n"
    "redirect reduce ref reference referer refs region register registry reject\r\n"
    "release remote remove render replace replicas repository req request requests\r\n"
    "require required res reset resolve resource resources response result results\r\n"
    "retry return revoke right role rolebinding rollback root route router routes\r\n"
    "row ruby rule rules run runnable runs rust save scala schedule schema scope\r\n"
    "script search secret security_group select selected selector self send\r\n"
    "serializable server service serviceaccount services session set settings setup\r\n"
    "share shift short should show sign signal signed size size_t sizeof sleep\r\n"
    "slice socket some sort source span spec splice split sprintf spy src ssl stack\r\n"
    "stage staging start stash state statefulset static status step steps stop\r\n"
    "stopsignal str strategy stream strictmode string strip struct stub style\r\n"
    "styles sub subnet subscribe suffix suite sum super supplier suspense swift\r\n"
    "switch system table tag tags target task tasks tbody tcp team teardown temp\r\n"
    "template terraform test testing text textcontent thead then this throw throws\r\n"
    "time timeout timestamp title tls tmp todo token tokens toml toref torefs\r\n"
    "tostring trait transform trap treemap trigger trim true truncate try tuple\r\n"
    "type typedef typeof typescript ubuntu udp uid uint uint16 uint32 uint64 uint8\r\n"
    "undefined union unique unknown unlock unmount unregister unset unshift\r\n"
    "unsigned until update upload upstream uri url useactiondata usecallback\r\n"
    "usecontext usedebugvalue usedeferredvalue usedispatch useeffect usefetcher\r\n"
    "useid useimperativehandle uselayouteffect useloaderdata uselocation usememo\r\n"
    "usemutation usenavigate useoutletcontext useparams usequery user usereducer\r\n"
    "useref username users uses usesearchparams useselector usestate usestore\r\n"
    "usesubscription usetransition using usize util utils uuid validate validation\r\n"
    "value values var variable vector verify version view views virtual void\r\n"
    "volatile volume volumes vpc wait warn warning watcheffect when where while\r\n"
    "width window windows with workdir worker workflow wrapper write xml xxx yaml\r\n"
    "yield zone\r\n";

constexpr double kDefinitionNeedWeight = 0.5;

bool is_split_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

}  // namespace

const std::unordered_set<std::string_view>& CommonWords::words() const {
  static const std::unordered_set<std::string_view> words = [] {
    std::unordered_set<std::string_view> set;
    size_t i = 0;
    while (i < kCommonWordsText.size()) {
      while (i < kCommonWordsText.size() && is_split_space(kCommonWordsText[i])) ++i;
      size_t start = i;
      while (i < kCommonWordsText.size() && !is_split_space(kCommonWordsText[i])) ++i;
      if (i > start) set.insert(kCommonWordsText.substr(start, i - start));
    }
    return set;
  }();
  return words;
}

std::vector<Need> definition_needs(std::unordered_set<std::string> names) {
  std::vector<Need> needs;
  needs.reserve(names.size());
  for (auto it = names.begin(); it != names.end();) {
    auto node = names.extract(it++);
    needs.push_back(Need{"definition", std::move(node.value()), std::nullopt, kDefinitionNeedWeight});
  }
  return needs;
}

}  // namespace tavolin::utility::needs
