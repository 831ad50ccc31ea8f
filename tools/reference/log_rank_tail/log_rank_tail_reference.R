# Log-rank tests whose p-values lie far in the upper tail, from R's survival
# package: survdiff's chi-square and pchisq(chisq, df, lower.tail = FALSE).
# Three data sets of our own: two groups whose hazards differ tenfold
# (chi-square near 250 on 1 df, p near 5e-56), two groups a little closer
# (p near 6e-14, where 1 - P keeps only two or three digits), and three
# groups (2 df, p near 1e-31). Writes log_rank_tail_reference.json beside
# this script. Run from the repository root:
#   Rscript tools/reference/log_rank_tail/log_rank_tail_reference.R
suppressPackageStartupMessages(library(survival))
num <- function(x) paste0("[", paste(sprintf("%.17g", x), collapse = ","), "]")
case <- function(name, seed, rates, n_per_group, censor_rate) {
  set.seed(seed)
  k <- length(rates)
  group <- rep(seq_len(k), each = n_per_group)
  t_event <- rexp(k * n_per_group, rates[group])
  t_censor <- rexp(k * n_per_group, censor_rate)
  time <- round(pmin(t_event, t_censor), 4)
  status <- as.integer(t_event <= t_censor)
  s <- survdiff(Surv(time, status) ~ group)
  df <- k - 1
  sprintf(paste0("\"%s\":{\"times\":%s,\"events\":%s,\"groups\":%s,\"chisq\":%.17g,\"df\":%d,",
                 "\"p_value\":%.17g,\"observed\":%s,\"expected\":%s}"),
          name, num(time), num(status), num(group), s$chisq, df,
          pchisq(s$chisq, df, lower.tail = FALSE), num(s$obs), num(s$exp))
}
out <- c(sprintf("\"survival\":\"%s\"", packageVersion("survival")),
         case("far", 3, c(1, 10), 150, 0.2),
         case("near", 5, c(1, 2.6), 120, 0.2),
         case("three", 7, c(1, 2.5, 8), 90, 0.3))
writeLines(paste0("{", paste(out, collapse = ","), "}"),
           "tools/reference/log_rank_tail/log_rank_tail_reference.json")
