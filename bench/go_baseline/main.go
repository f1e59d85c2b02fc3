// A plain Go program doing what a collection job does per barcode, written the obvious way, as the
// yardstick for the C++ engine: N goroutines take 13-digit codes from a channel, send the signed
// GET through the standard client (HTTP_PROXY from the environment, as the program uses it), cut
// the JSON out of the XML wrapper with a regexp, decode it with encoding/json, and append the
// record to products.jsonl and the barcode to collected.txt, each under one lock.
//
//	go-baseline -n 200000 -c 20 -dir /tmp/x
//
// Prints "lookups/s: R" and "cpu_us_per_lookup: U" (the process's user+system time).
package main

import (
	"crypto/md5"
	"encoding/hex"
	"encoding/json"
	"flag"
	"fmt"
	"io"
	"net/http"
	"net/url"
	"os"
	"path/filepath"
	"regexp"
	"strconv"
	"strings"
	"sync"
	"syscall"
	"time"
)

const lookupURL = "http://api.example.invalid/nvGoodsService/nvMessage.asmx/GetGoodsinfo"

var answerPattern = regexp.MustCompile(`(?s)<string[^>]*>(.*)</string>`)

type answer struct {
	RetCode   string `json:"retcode"`
	RetMsg    string `json:"retmsg"`
	ItemName  string `json:"item_name"`
	UnitNo    string `json:"unit_no"`
	ItemSize  string `json:"item_size"`
	ItemArea  string `json:"item_area"`
	BirthCom  string `json:"birth_com"`
	BirthDoc  string `json:"birth_doc"`
	InPrice   string `json:"inprice"`
	SellPrice string `json:"sellprice"`
}

type record struct {
	Barcode      string `json:"barcode"`
	Name         string `json:"name"`
	Spec         string `json:"spec"`
	Unit         string `json:"unit"`
	Area         string `json:"area"`
	Manufacturer string `json:"manufacturer"`
	License      string `json:"license"`
	InPrice      string `json:"in_price"`
	SellPrice    string `json:"sell_price"`
	Status       string `json:"status"`
	RetMsg       string `json:"retmsg"`
	FetchedAt    string `json:"fetched_at"`
	Source       string `json:"source"`
}

func md5hex(s string) string {
	sum := md5.Sum([]byte(s))
	return hex.EncodeToString(sum[:])
}

func ean13(body string) string {
	sum := 0
	for i, c := range body {
		d := int(c - '0')
		if i%2 == 1 {
			d *= 3
		}
		sum += d
	}
	return body + strconv.Itoa((10-sum%10)%10)
}

func signedURL(sdogid, barcode string) string {
	ts := time.Now().Format("20060102150405")
	q := url.Values{}
	q.Set("sdogid", sdogid)
	q.Set("regnum", "1")
	q.Set("barcode", barcode)
	q.Set("sparm1", md5hex(sdogid))
	q.Set("sparm2", md5hex(barcode+ts))
	q.Set("sparm3", ts[:10])
	q.Set("sparm4", "")
	q.Set("barcodetype", "tessal")
	return lookupURL + "?" + q.Encode()
}

type files struct {
	mu        sync.Mutex
	products  *os.File
	collected *os.File
}

func (f *files) add(line []byte, barcode string) {
	f.mu.Lock()
	defer f.mu.Unlock()
	f.products.Write(line)
	f.collected.WriteString(barcode + "\n")
}

func lookup(client *http.Client, barcode string) (*record, error) {
	req, _ := http.NewRequest("GET", signedURL("bench-sdogid", barcode), nil)
	req.Header.Set("User-Agent", "Mozilla/5.0")
	resp, err := client.Do(req)
	if err != nil {
		return nil, err
	}
	body, err := io.ReadAll(resp.Body)
	resp.Body.Close()
	if err != nil {
		return nil, err
	}
	text := body
	if m := answerPattern.FindSubmatch(body); m != nil {
		text = m[1]
	}
	var a answer
	if err := json.Unmarshal(text, &a); err != nil {
		return nil, err
	}
	r := &record{Barcode: barcode, RetMsg: a.RetMsg, FetchedAt: time.Now().Format(time.RFC3339Nano),
		Source: "api.example.invalid"}
	switch {
	case a.RetCode == "1":
		r.Status = "hit"
		r.Name, r.Spec, r.Unit = strings.TrimSpace(a.ItemName), strings.TrimSpace(a.ItemSize), strings.TrimSpace(a.UnitNo)
		r.Area, r.Manufacturer = strings.TrimSpace(a.ItemArea), strings.TrimSpace(a.BirthCom)
		r.License, r.InPrice, r.SellPrice = strings.TrimSpace(a.BirthDoc), strings.TrimSpace(a.InPrice), strings.TrimSpace(a.SellPrice)
	case strings.Contains(a.RetMsg, "参数异常"):
		r.Status = "invalid"
	default:
		r.Status = "miss"
	}
	return r, nil
}

func cpuSeconds() float64 {
	var ru syscall.Rusage
	syscall.Getrusage(syscall.RUSAGE_SELF, &ru)
	return float64(ru.Utime.Sec+ru.Stime.Sec) + float64(ru.Utime.Usec+ru.Stime.Usec)/1e6
}

func main() {
	n := flag.Int("n", 200000, "barcodes to look up")
	c := flag.Int("c", 20, "concurrent lookups")
	dir := flag.String("dir", ".", "folder for products.jsonl and collected.txt")
	flag.Parse()
	open := func(name string) *os.File {
		f, err := os.OpenFile(filepath.Join(*dir, name), os.O_CREATE|os.O_WRONLY|os.O_APPEND, 0o644)
		if err != nil {
			fmt.Fprintln(os.Stderr, err)
			os.Exit(1)
		}
		return f
	}
	out := &files{products: open("products.jsonl"), collected: open("collected.txt")}
	client := &http.Client{Timeout: 25 * time.Second}
	codes := make(chan string, *c)
	var wg sync.WaitGroup
	var errs int64
	var errMu sync.Mutex
	start, cpu0 := time.Now(), cpuSeconds()
	for w := 0; w < *c; w++ {
		wg.Add(1)
		go func() {
			defer wg.Done()
			for code := range codes {
				r, err := lookup(client, code)
				if err != nil {
					errMu.Lock()
					errs++
					errMu.Unlock()
					continue
				}
				line, _ := json.Marshal(r)
				out.add(append(line, '\n'), code)
			}
		}()
	}
	for i := 0; i < *n; i++ {
		codes <- ean13(strconv.FormatInt(690000000000+int64(i), 10))
	}
	close(codes)
	wg.Wait()
	elapsed := time.Since(start).Seconds()
	fmt.Printf("lookups/s: %.0f\ncpu_us_per_lookup: %.1f\nerrors: %d\n", float64(*n)/elapsed,
		(cpuSeconds()-cpu0)*1e6/float64(*n), errs)
}
