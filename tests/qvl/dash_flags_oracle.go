// The reference for qvl shell's option parser: Go's own flag package, run
// over the cases in dash_flags_cases.txt (one JSON array of arguments per
// line), writing what the golden file dash_flags.golden holds.
//
//	go run dash_flags_oracle.go dash_flags_cases.txt > dash_flags.golden
package main

import (
	"bufio"
	"encoding/json"
	"flag"
	"fmt"
	"os"
	"strings"
)

func main() {
	f, err := os.Open(os.Args[1])
	if err != nil {
		panic(err)
	}
	lines := bufio.NewScanner(f)
	for lines.Scan() {
		var args []string
		if err := json.Unmarshal(lines.Bytes(), &args); err != nil {
			panic(err)
		}
		var out strings.Builder
		fs := flag.NewFlagSet("qvl shell register", flag.ContinueOnError)
		fs.SetOutput(&out)
		exe := fs.String("exe", "", "등록할 실행 파일 (기본: 옆에 있는 quorvelin.exe)")
		ext := fs.String("ext", ".zip,.7z,.rar,.tar,.gz,.tgz,.zst,.tzst",
			"'연결 프로그램' 목록에 올릴 확장자 (쉼표로 나눈다. 빈 값이면 연결하지 않는다)")
		anyFlag := fs.Bool("any", false, "다른 폴더의 판이 등록한 것도 되돌린다 (unregister 전용)")
		perr := fs.Parse(args)
		fmt.Printf("== %s\n", lines.Text())
		if perr != nil {
			fmt.Printf("error: %s\n", perr.Error())
		}
		fmt.Printf("output:\n%s", out.String())
		fmt.Printf("values: any=%v exe=%q ext=%q\n", *anyFlag, *exe, *ext)
		if perr == nil {
			// What follows the options (only meaningful after a clean parse).
			fmt.Printf("rest: %q\n", fs.Args())
		}
	}
}
