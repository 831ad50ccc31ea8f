# Writes tests/survival/reference/cox_collinear_r.json from R's survival
# package: coxph on 80 subjects with three covariates, the third a linear
# combination of the first two (x3 = 2 x1 - x2), so that coxph drops it as
# aliased (coefficient NA) and fits the other two without it; their
# coefficients, model-based and robust standard errors and the log partial
# likelihood under both ways of handling ties (the times are rounded, so
# many are tied), and the baseline cumulative hazard of the Breslow fit at
# the distinct event times. Run from the repository root:
#   Rscript tools/cox_collinear_reference.R
suppressPackageStartupMessages(library(survival))
set.seed(11)
n <- 80
x1 <- round(rnorm(n), 3)
x2 <- round(rnorm(n), 3)
x3 <- 2 * x1 - x2
time <- round(rexp(n, exp(0.9 * x1 - 0.7 * x2)), 1) + 0.1
status <- as.integer(runif(n) > 0.2)

num <- function(x) {
  s <- ifelse(is.na(x), "null", sprintf("%.17g", x))
  paste0("[", paste(s, collapse = ","), "]")
}
out <- c(sprintf("\"survival\":\"%s\"", packageVersion("survival")),
         sprintf("\"times\":%s", num(time)), sprintf("\"events\":%s", num(status)),
         sprintf("\"x1\":%s", num(x1)), sprintf("\"x2\":%s", num(x2)), sprintf("\"x3\":%s", num(x3)))
for (ties in c("efron", "breslow")) {
  f <- coxph(Surv(time, status) ~ x1 + x2 + x3, ties = ties)
  r <- coxph(Surv(time, status) ~ x1 + x2 + x3, ties = ties, robust = TRUE)
  se <- sqrt(diag(vcov(f)))
  rse <- sqrt(diag(r$var))
  se[is.na(coef(f))] <- NA
  rse[is.na(coef(f))] <- NA
  out <- c(out, sprintf("\"%s\":{\"coef\":%s,\"se\":%s,\"robust_se\":%s,\"loglik\":%s}", ties, num(coef(f)),
                        num(se), num(rse), num(f$loglik[2])))
}
# The Breslow baseline at covariates 0 (centered = FALSE), the aliased
# covariate left out.
b <- coxph(Surv(time, status) ~ x1 + x2, ties = "breslow")
h <- basehaz(b, centered = FALSE)
ev <- sort(unique(time[status == 1]))
cum <- sapply(ev, function(t) h$hazard[h$time == t][1])
out <- c(out, sprintf("\"baseline\":{\"times\":%s,\"cumhaz\":%s}", num(ev), num(cum)))
writeLines(paste0("{", paste(out, collapse = ","), "}"), "tests/survival/reference/cox_collinear_r.json")
